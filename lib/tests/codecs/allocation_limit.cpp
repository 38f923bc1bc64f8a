// The codec tests run with a 1 GiB cap on any single allocation under AddressSanitizer, so that a
// decoder that sizes a buffer from a hostile header aborts the test instead of passing quietly.
// The largest legitimate buffer here is a 200-megapixel picture (600 MB).
extern "C" const char* __asan_default_options()
{
    return "max_allocation_size_mb=1024:allocator_may_return_null=0";
}
