// KV7Helper.dll: a library that a stand-in KV7Service.dll needs and the tests leave out, so that
// the service library's file is there but cannot be loaded.
extern "C" __declspec(dllexport) int Kv7HelperPresent()
{
    return 1;
}
