#pragma once

#include <QString>

namespace marivelt {

// What a running transfer's row says of its pace: "2.5 MB/s · 0:40 left". Empty until bytes have moved
// over some time; without the time left when the total is unknown or reached.
QString transfer_rate_text(qint64 done_bytes, qint64 total_bytes, qint64 elapsed_ms);

}  // namespace marivelt
