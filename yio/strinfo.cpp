#include "yio/strinfo.h"
