#pragma once

#include <QDateTime>
#include <QString>

#include <vector>

namespace kv::platform {

class PlatformStore;

// One message between two users, as the platform keeps it until its receiver reads it.
struct MessageRecord {
    int id = 0; // grows with every message: the order they were sent in
    int senderId = 0;
    QString senderServer; // the validation server the sender named; only informational
    int receiverId = 0;
    QString text;
    QDateTime sentAt; // UTC, when the platform received it
};

// The messages users send each other through the platform, kept in the store's file; the
// store's migrations create their table. The texts are not interpreted.
//
//   MessageStore messages(store);
//   messages.record(senderId, server, receiverId, QStringLiteral("?CMD_REQ_SESSION&7"));
//   for (const MessageRecord& m : messages.take(receiverId)) { ... }
class MessageStore {
public:
    // The longest text, in characters.
    static constexpr int kMaxTextLength = 4000;
    // The longest validation server kept, in characters; longer ones are cut.
    static constexpr int kMaxServerLength = 255;
    // The most messages one take hands out; the rest wait for the next.
    static constexpr int kMaxPerTake = 500;

    explicit MessageStore(PlatformStore& store) : m_store(store) {}

    // Keeps text from senderId to receiverId, sent at the store's current time; false, and
    // nothing kept, when receiverId is no user senderId may see: one of the sender's company
    // (only the sender when their company id is empty). The text must be 1 to kMaxTextLength
    // characters and senderServer at most kMaxServerLength (checked by the caller; the table
    // refuses others).
    bool record(int senderId, const QString& senderServer, int receiverId, const QString& text);
    // The messages waiting for receiverId (at most limit), oldest first, marked delivered in
    // the same transaction: however many takes race, each message is taken once.
    std::vector<MessageRecord> take(int receiverId, int limit = kMaxPerTake);
    // Housekeeping: each removes at most limit messages and returns how many went.
    // Messages taken by their receivers.
    int removeDelivered(int limit);
    // Messages sent before cutoff, taken or not.
    int removeSentBefore(const QDateTime& cutoff, int limit);

private:
    PlatformStore& m_store;
};

} // namespace kv::platform
