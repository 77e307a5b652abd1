// Where new_guid_string() takes its GUIDs. Tests that need a run fixed by its inputs alone make
// them themselves; an empty function restores the random ones. The source must give GUIDs of
// the form new_guid_string() promises, and may be called from any thread.
#pragma once

#include <QString>
#include <functional>

void set_guid_source(std::function<QString()> source);
