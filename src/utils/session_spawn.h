#pragma once

#include <QStringList>

namespace marivelt {

// Starts argv[0] (an absolute path; the search path is not used) with the rest as its
// arguments, in a session of its own, with /dev/null on descriptors 0 to 2 and no other
// descriptor of this process open. Does not wait for it; a background thread reaps it
// when it ends. Returns false, with errno's text in *error when given, when it could not
// be started.
bool spawn_in_new_session(const QStringList& argv, QString* error = nullptr);

}  // namespace marivelt
