#pragma once

#include <sysx/x.h>

#include "low/a.h"
