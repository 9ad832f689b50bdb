#pragma once

#include "models/AuthTokens.h"

#include <QtGlobal>

#include <optional>

namespace Storage {

class ICredentialStore;

// Keeps the one sign-in token record as compact JSON under a fixed credential key. Holds no state
// beyond its pointer and takes no lock: the credential store serialises its own back end, and the
// last record each thread decoded is remembered by its bytes. Without
// a credential store every operation does nothing. Failures are not reported: a record that cannot
// be read or decoded counts as none, which callers treat as signed out.
class TokenStore final
{
public:
    // Does not take ownership; the store must outlive this object.
    explicit TokenStore(ICredentialStore *credentialStore);
    ~TokenStore();
    TokenStore(const TokenStore &) = delete;
    TokenStore &operator=(const TokenStore &) = delete;

    void save(const Models::AuthTokens &tokens);
    std::optional<Models::AuthTokens> load() const;
    void clear();

    void setCredentialStore(ICredentialStore *credentialStore);

    // Counts every change made through any token store of the process (a save, a clear, a store
    // made, dropped or given another credential store), counted once the change is made. What a
    // load returned stays true while the count stays the same, unless another program changes
    // the credential store.
    static quint64 changeCount();

private:
    ICredentialStore *m_credentialStore = nullptr;
};

} // namespace Storage
