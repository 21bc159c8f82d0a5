#include "app/run.h"

int main(int argc, char** argv) { return kelo::Main(argc, argv); }
