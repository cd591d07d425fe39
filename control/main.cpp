/*
 * Passes programMain's status to Process::exit instead of returning it from main.
 */
#include "control/program.h"
#include "platform/process.h"

int main(int argc, char** argv) { Process::exit(programMain(argc, argv)); }
