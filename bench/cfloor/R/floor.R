floor_hello_world <- function() .Call(`_pelvarinKosFloor_hello_world`)
