// An empty program, built with the programs' flags and linked with their
// shared code, which it never calls: what the C library's start-up and exit
// cost without any work, the floor that the programs' start-up is judged
// against.
int main()
{
    return 0;
}
