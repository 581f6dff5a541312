// A test plug-in whose entry breaks the rule and lets an exception out.
#include "host/exceptions.h"
#include "host/plugin.h"

QX_MODULE_EXPORT qx::IInterface* InitProc() { throw qx::Exception("the entry is broken"); }
