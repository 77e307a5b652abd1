// The browser engine's child-process program.
int main() { return 0; }
