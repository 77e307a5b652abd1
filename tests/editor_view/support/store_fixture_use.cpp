// The store tests' fixture, built into this program too.
#include "store/support/store_fixture.cpp"
