/*
 * Hands the command line to the application and returns its exit status.
 */
#include "app/main.h"

int main(int argc, char** argv) { return rookvale::app::Main(argc, argv); }
