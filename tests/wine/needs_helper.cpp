// A KV7Service.dll that needs KV7Helper.dll: without it beside, Windows refuses to load it.
extern "C" int Kv7HelperPresent();

extern "C" __declspec(dllexport) int Kv7ServiceNeedsHelper()
{
    return Kv7HelperPresent();
}
