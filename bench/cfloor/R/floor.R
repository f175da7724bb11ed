floor_hello_world <- function() .Call(`_pelvarinFloor_hello_world`)
