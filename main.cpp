// Strevane: particle flow visualisation on the GPU.
int main(int, char**) { return 0; }
