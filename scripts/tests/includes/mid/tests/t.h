#pragma once

#include "top/c.h"
