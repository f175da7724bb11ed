f <- function() NULL
