#pragma once

#include <QByteArray>
#include <QSet>

namespace Dovra {

// What an item fetch brings back beside the identifier, collection, MIME type, flags and links.
// By default: no attribute, no payload.
class ItemFetchScope
{
public:
    void fetchAttribute(const QByteArray &type, bool fetch = true);
    template<typename T> void fetchAttribute(bool fetch = true) { fetchAttribute(T().type(), fetch); }
    QSet<QByteArray> attributes() const { return m_attributes; }

    void fetchAllAttributes(bool fetch = true) { m_allAttributes = fetch; }
    bool allAttributes() const { return m_allAttributes; }

    void fetchFullPayload(bool fetch = true) { m_fullPayload = fetch; }
    bool fullPayload() const { return m_fullPayload; }

    // The store keeps everything locally, so these only record the wish.
    void setCacheOnly(bool cacheOnly) { m_cacheOnly = cacheOnly; }
    bool cacheOnly() const { return m_cacheOnly; }
    void setFetchModificationTime(bool fetch) { m_modificationTime = fetch; }
    bool fetchModificationTime() const { return m_modificationTime; }

private:
    QSet<QByteArray> m_attributes;
    bool m_allAttributes = false;
    bool m_fullPayload = false;
    bool m_cacheOnly = false;
    bool m_modificationTime = true;
};

} // namespace Dovra
