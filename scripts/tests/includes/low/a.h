/*
 * Holds a single inline integer, which mid/b.h pulls in.
 */
#pragma once

inline int low = 1;
