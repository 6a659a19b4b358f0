// Every plug-in DLL carries this text, so that the client can tell a file of an earlier client build
// (replaced freely) from somebody else's file of the same name (kept in a backup).
extern "C" __attribute__((used)) const char kyt_plugin_build_mark[] = "Tavro plug-in build";
