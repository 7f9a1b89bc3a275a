// The same program as C++11: the header must compile as C++ too.
#include "c_header_test.c"
