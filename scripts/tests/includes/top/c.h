#pragma once

#include <sysx/x.h>

#include "mid/b.h"
