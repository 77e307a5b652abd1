/*
 * Keeps the steps as a stack with the newest at the back of a vector; pushing overwrites the
 * step's add time and group id, whatever the caller had put there.
 */
#include "platform/richview/rv_undo.h"

#include "platform/clock.h"

namespace plat {

TznRVUndoKind TznRVUndoList::current_kind() const { return m_steps.empty() ? TznRVUndoKind::None : m_steps.back().kind; }
qint64 TznRVUndoList::current_add_time() const { return m_steps.empty() ? 0 : m_steps.back().add_time; }
QString TznRVUndoList::current_caption() const { return m_steps.empty() ? QString() : m_steps.back().caption; }
QString TznRVUndoList::current_group_id() const { return m_steps.empty() ? QString() : m_steps.back().group_id; }

void TznRVUndoList::push(TznRVUndoStep step) {
  step.add_time = tick_count_ms();
  step.group_id = m_undoing_group_id;
  m_steps.push_back(std::move(step));
}

TznRVUndoStep TznRVUndoList::pop() {
  // The list must not be empty, since back() needs an element.
  TznRVUndoStep s = std::move(m_steps.back());
  m_steps.pop_back();
  return s;
}

}  // namespace plat
