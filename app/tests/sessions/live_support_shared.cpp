// The Live tests' window fixture (a window over a fake core and a library the core's migrations
// made) and their request recorder serve the session tests too: built here from their one source.
#include "live/live_support.cpp"
