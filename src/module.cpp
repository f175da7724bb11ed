// Intentionally empty. R links a package's library with the C++ driver, and
// so records libstdc++ as a dependency of the module, only when a C++ source
// sits at the top of src/; the module's own code lives in binding/ and
// routines/. R CMD check looks for top-level sources by the same rule.
