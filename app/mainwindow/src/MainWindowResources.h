#pragma once

// Registers the window's icons (":/res/...") once; the library is static, so
// its resources need an explicit registration.
void initMainWindowResources();
