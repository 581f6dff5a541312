#pragma once

// Marks what libqxhost exports. Modules are built with hidden visibility; everything that must be
// shared across a library boundary (exception classes, host base classes) carries QXHOST_API.
#define QXHOST_API __attribute__((visibility("default")))
