// Krono Frame's executable: only the program entry.
#include "app/shell/kronoframe.h"

int main(int argc, char** argv) { return kronoframe::program_entry(argc, argv); }
