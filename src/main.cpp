/*
 * Hands control to run, which never returns, so main needs no result.
 */
#include "src/run.h"

int main() { pellum_app_lib::run(); }
