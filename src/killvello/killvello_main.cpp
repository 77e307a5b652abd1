// The instance control program.
int main() { return 0; }
