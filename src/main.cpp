/*
 * Enters lib::run, which never returns; the exit status is chosen there.
 */
#include "src/lib.h"

int main() { lib::run(); }
