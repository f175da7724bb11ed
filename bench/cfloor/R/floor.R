floor_hello_world <- function() .Call(`_benchFloor_hello_world`)
