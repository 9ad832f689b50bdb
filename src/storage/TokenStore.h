#pragma once

#include "models/AuthTokens.h"

#include <QtGlobal>

#include <memory>
#include <optional>

namespace Storage {

class ICredentialStore;

// Keeps the one sign-in token record as compact JSON under a fixed credential key.
//
// Saves and clears never wait for the credential store: a record takes effect at once for every
// load of this store, and a writer thread of the store's own hands it on. The desktop's secret
// service answers over D-Bus when it pleases and may first ask the user to unlock it; the
// thread that refreshed the tokens, and above all the GUI thread, must not wait for that. Only
// the latest record is written: one given while another is on its way replaces it. Once written
// the record is read from the credential store again (which remembers what it was given). One
// the credential store did not take stays what loads see until another is given: it is what the
// service issued, and the store keeps its previous record for the next start.
//
// Any thread may call. A load with no record of its own to give reaches the credential store and
// waits for it; the program's first load runs off the GUI thread at start. Failures are not
// reported: a record that cannot be read or decoded counts as none, which callers treat as
// signed out. Without a credential store every operation does nothing.
class TokenStore final
{
public:
    // Does not take ownership; the store must outlive this object.
    explicit TokenStore(ICredentialStore *credentialStore);
    // Lets the records on their way reach the credential store first, for up to 5 s; a
    // credential store that has not answered by then ends the process at once (status 75), as
    // a thread stuck at quit does, since its call could not be left running.
    ~TokenStore();
    TokenStore(const TokenStore &) = delete;
    TokenStore &operator=(const TokenStore &) = delete;

    void save(const Models::AuthTokens &tokens);
    std::optional<Models::AuthTokens> load() const;
    void clear();

    // Waits for the records on their way to the old store first.
    void setCredentialStore(ICredentialStore *credentialStore);

    // Waits up to timeoutMs until every save and clear made so far has reached the credential
    // store (or failed there); true when none is left on its way.
    bool waitForWrites(int timeoutMs) const;

    // Counts every change made through any token store of the process (a save, a clear, a store
    // made, dropped or given another credential store), counted once loads see it. What a load
    // returned stays true while the count stays the same, unless another program changes the
    // credential store.
    static quint64 changeCount();

private:
    class Writer;
    std::unique_ptr<Writer> m_writer;
};

} // namespace Storage
