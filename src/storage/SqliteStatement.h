#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

class QSqlDatabase;
struct sqlite3;
struct sqlite3_stmt;

namespace Storage {

// A statement prepared once and run straight on a SQLite connection, for the statements the
// upload worker runs for every task and the segment reads beside them: Qt's driver spends more
// per run (its value binding, the record it builds for every result) than SQLite spends on them.
//
// Each run ends with reset(), so that no statement keeps its read snapshot or stays active
// across the connection's next commit.
class SqliteStatement final
{
public:
    SqliteStatement(sqlite3 *connection, const char *sql);
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement &) = delete;
    SqliteStatement &operator=(const SqliteStatement &) = delete;

    // The connection under a Qt SQLite connection, or nullptr for another driver.
    static sqlite3 *connectionOf(const QSqlDatabase &database);

    bool isPrepared() const { return m_statement != nullptr; }
    // Parameters count from 1, as in SQL. A null text binds as an empty text, not as NULL.
    void bind(int parameter, QStringView text);
    void bind(int parameter, int value);
    void bind(int parameter, double value);
    // Runs to the first row: true when one came, false at the end or on an error (see failed).
    bool next();
    // Runs a statement that gives no rows; false on an error.
    bool run();
    bool failed() const { return m_failed; }
    void reset();

    // Columns of the current row count from 0.
    bool isNull(int column) const;
    QString text(int column) const;
    QByteArray bytes(int column) const;
    double real(int column) const;
    int integer(int column) const;

private:
    sqlite3_stmt *m_statement = nullptr;
    bool m_failed = false;
};

} // namespace Storage
