#pragma once

#include "core/sync/payloads/sync_entity.h"
#include "utils/worker_pool.h"

#include <QByteArray>

#include <qcoro/qcorotask.h>

namespace marivelt::payload_parse {

// The payload a file's text holds, read on the worker pool: exactly what
// json_reader::read(bytes, json_reader::PAYLOAD_DEPTH) gives, and a JsonReadError exactly
// when it throws. A large file is cut at the elements of its top-level arrays and its
// parts are read at the same time; a text of any other shape is read whole.
QCoro::Task<PayloadJson> read(WorkerPool& workers, QByteArray bytes);

// The same in about `pieces` parts, whatever the text's size (the benchmark's and the
// tests' choice; a text too small to be worth cutting is cut all the same).
QCoro::Task<PayloadJson> read(WorkerPool& workers, QByteArray bytes, int pieces);

}  // namespace marivelt::payload_parse
