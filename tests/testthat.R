library(testthat)
library(pelvarinKos)

test_check("pelvarinKos")
