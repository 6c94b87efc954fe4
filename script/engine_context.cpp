// The one engine context of the process (see engine_context.h): defined here,
// beside its declaration, so the record and its storage live together.
#include "script/engine_context.h"

EngineContext g_engine;
