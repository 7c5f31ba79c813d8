#pragma once

#include "core/sync/payloads/sync_entity.h"
#include "utils/worker_pool.h"

#include <QByteArray>

#include <qcoro/qcorotask.h>

namespace marivelt::payload_file_text {

// The file text of `payload`, written on the worker pool: exactly the bytes of
// payload_rules::file_text(payload), and its exception when it throws. A large payload's
// top-level arrays are cut into runs of elements whose texts are written at the same
// time and copied once into place; a small one is written whole. The caller keeps
// `payload` alive and unchanged until the task ends.
QCoro::Task<QByteArray> write(WorkerPool& workers, const PayloadJson& payload);

// The same in about `pieces` parts, whatever the payload's size (the benchmark's and
// the tests' choice).
QCoro::Task<QByteArray> write(WorkerPool& workers, const PayloadJson& payload, int pieces);

// sha256_bytes(payload_rules::file_text(payload)), without ever holding the whole text:
// the parts are hashed in order as they are written. The check after an apply needs
// only this.
QCoro::Task<QByteArray> digest(WorkerPool& workers, const PayloadJson& payload);
QCoro::Task<QByteArray> digest(WorkerPool& workers, const PayloadJson& payload, int pieces);

// The parts write(workers, payload) writes `payload` in: 1 for a small one, else twice
// the cores, or more for a large one, so that no part is more than about a megabyte.
int default_pieces(WorkerPool& workers, const PayloadJson& payload);

}  // namespace marivelt::payload_file_text
