/*
 * Entry point: all the program's work runs inside nimbo::run.
 */
#include "lib/start.h"

int main() { nimbo::run(); }
