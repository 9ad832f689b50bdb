#pragma once

#include <optional>

namespace Services {

// What the upload worker does with a queued task that failed. UploadService::classifyFailure
// decides it; the worker only carries it out.
enum class UploadFailureDisposition : int {
    // The service cannot be reached (or no token can be had for now): the whole queue waits the
    // offline delay; the task keeps its retry count and no limit drops it.
    Offline = 0,
    // The service itself no longer takes the session's heartbeats: a takeover.
    SessionGone = 1,
    // The service itself rejects the task: drop it.
    Permanent = 2,
    // Back off and retry, within the retry and age limits.
    Transient = 3,
    // The answer says nothing about the task and every task would meet it alike (429, a gateway's
    // own refusal page, a refused redirect or answer, a 401 that a renewed token does not mend):
    // keep the task, retry count unchanged, and let the breaker hold the queue; only the age limit
    // drops it.
    Held = 4,
    // The answer refuses this task but not for what it holds (a gateway's body limit, or a
    // heartbeat refused while its session's start still waits): keep it, retry count unchanged,
    // and try it again after the longest back-off while the other tasks go on; only the age limit
    // drops it.
    Parked = 5,
};

// What classifyFailure knows besides the error and the task's type.
struct UploadFailureContext
{
    // The stored access token changed while the task was sent: a 401 then met a renewed token.
    bool tokenRenewed = false;
    // The task's session still has its start queued, so the service may not know it yet.
    bool sessionStartQueued = false;
};

struct UploadFailureClassification
{
    UploadFailureDisposition disposition = UploadFailureDisposition::Transient;
    // Only for a permanently failed screenshot task.
    bool deleteFile = false;
    // The server's status, when the disposition comes from an answer with one.
    std::optional<int> httpStatus;
    // The retry limit does not apply, only the age limit: the failure is the line's or the
    // service's trouble (a network error, a 5xx), or says nothing about the task.
    bool transient = false;

    friend bool operator==(const UploadFailureClassification &, const UploadFailureClassification &)
            = default;
};

} // namespace Services
