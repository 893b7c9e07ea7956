// Placeholder entry point until the run sequence lands.
int main() { return 1; }
