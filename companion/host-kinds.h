/* The companion's failure kinds, for host.exe (tools/win32/double/host.c):
 * made by write_host_kinds() from failure_kinds (companion/R/kinds.R). */
    {"rcpp_exception", "faults_rcpp_exception", CPP_CONDITION, "Rcpp::exception C++Error error condition", "thrown by Rcpp::stop"},
    {"std_exception", "faults_std_exception", CPP_CONDITION, "std::runtime_error C++Error error condition", "thrown as std::runtime_error"},
    {"eval_error", "faults_eval_error", CPP_CONDITION, "Rcpp::eval_error C++Error error condition", "Evaluation error: thrown as Rcpp::eval_error."},
    {"unknown", "faults_unknown", TRY_ERROR, "simpleError error condition", "c++ exception (unknown reason)"},
    {"interrupt", "faults_interrupt", INTERRUPT, NULL, NULL},
    {"interrupt, resumed", "faults_interrupt", RESUMED_INTERRUPT, NULL, NULL},
    {"r_error", "faults_r_error", RESUMED_ERROR, "simpleError error condition", "raised by stop() inside an R call from C++"},
    {"null_what", "faults_null_what", CPP_CONDITION, "faults::null_what_error C++Error error condition", ""},
    {"throwing_destructor", "faults_throwing_destructor", TRY_ERROR, "simpleError error condition", "c++ exception (unknown reason)"},
