// The screen kit and the crossover display live in the unnamed namespaces of
// the editor's source, so their tests compile that source here, once for
// both, and come in below. The editor class is renamed so that its
// definitions cannot collide with the app's own.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsubobject-linkage"
#pragma GCC diagnostic ignored "-Wunused-function"
#define VexaEditor InternalsTestEditor
#include "PluginEditor.cpp"
#undef VexaEditor
#pragma GCC diagnostic pop

#include "CrossoverTests.inc"
#include "ScreenKitTests.inc"
