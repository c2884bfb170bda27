/*
 * Hands control to startup::run(), which ends the process itself and never returns.
 */
#include "src/startup/run.h"

int main() { startup::run(); }
