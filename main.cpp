// Strevane: particle flow visualisation on the GPU.
#include "app/App.h"

int main(int argc, char** argv) { return WinMain(argc, argv); }
