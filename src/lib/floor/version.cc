#include "korvoORB/version.h"

const char* const _korvoORB_2_6 = "korvoORB version 2.6.x";
