// The program of a layer check (see CMakeLists.txt): it only has to link.
int main() { return 0; }
