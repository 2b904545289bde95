// A tiny program that the configuration block tests copy and append blocks
// to; it must still start and end normally with blocks behind its image.
int main()
{
    return 0;
}
