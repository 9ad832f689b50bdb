/*
 * Wraps one SQLite statement, prepared once and kept, for direct use on a connection that
 * connectionOf takes from Qt's driver. Callers bind parameters, then either step through rows with
 * next and read columns, or call run for a statement that gives none. A statement that failed to
 * prepare stays null: binds and reset do nothing, and next and run report failure.
 */
#include "storage/SqliteStatement.h"

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QVariant>

#include <sqlite3.h>

namespace Storage {

SqliteStatement::SqliteStatement(sqlite3 *connection, const char *sql)
{
    if (!connection
        || sqlite3_prepare_v3(connection, sql, -1, SQLITE_PREPARE_PERSISTENT, &m_statement, nullptr)
                   != SQLITE_OK) {
        // A failed prepare may leave a handle behind; it is finalized and cleared so that
        // isPrepared reports false.
        sqlite3_finalize(m_statement);
        m_statement = nullptr;
    }
}

SqliteStatement::~SqliteStatement()
{
    sqlite3_finalize(m_statement);
}

sqlite3 *SqliteStatement::connectionOf(const QSqlDatabase &database)
{
    const QVariant handle = database.driver() ? database.driver()->handle() : QVariant();
    // Qt's SQLite driver gives its handle as a QVariant whose type is named "sqlite3*"; any other
    // type means another driver.
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3 *const *>(handle.constData());
}

void SqliteStatement::bind(int parameter, QStringView text)
{
    // SQLite binds NULL for a null pointer.
    const void *units = text.isNull() ? static_cast<const void *>(u"") : text.utf16();
    // The length is in bytes, two per UTF-16 unit, so "abc" passes 6; SQLITE_TRANSIENT makes
    // SQLite copy the text, so the view need not outlive the call.
    if (m_statement)
        sqlite3_bind_text16(m_statement, parameter, units, int(text.size() * 2), SQLITE_TRANSIENT);
}

void SqliteStatement::bind(int parameter, int value)
{
    if (m_statement)
        sqlite3_bind_int(m_statement, parameter, value);
}

void SqliteStatement::bind(int parameter, double value)
{
    if (m_statement)
        sqlite3_bind_double(m_statement, parameter, value);
}

bool SqliteStatement::next()
{
    if (!m_statement) {
        m_failed = true;
        return false;
    }
    const int result = sqlite3_step(m_statement);
    // Only a row or the end counts as success, and each step sets the flag again, so failed
    // reflects the last step alone.
    m_failed = result != SQLITE_ROW && result != SQLITE_DONE;
    return result == SQLITE_ROW;
}

bool SqliteStatement::run()
{
    next();
    // Resetting straight after the single step leaves the statement holding no read snapshot.
    reset();
    return !m_failed;
}

void SqliteStatement::reset()
{
    if (m_statement)
        sqlite3_reset(m_statement);
}

bool SqliteStatement::isNull(int column) const
{
    return sqlite3_column_type(m_statement, column) == SQLITE_NULL;
}

QString SqliteStatement::text(int column) const
{
    const auto *units = static_cast<const char16_t *>(sqlite3_column_text16(m_statement, column));
    // The byte count is read after the UTF-16 text is fetched, so it measures that text; halving
    // it gives the number of units.
    return QString(reinterpret_cast<const QChar *>(units),
                   sqlite3_column_bytes16(m_statement, column) / 2);
}

QByteArray SqliteStatement::bytes(int column) const
{
    // A text value gives its UTF-8 bytes, as Qt's driver gives them for a text column read as
    // bytes.
    const auto *data = static_cast<const char *>(sqlite3_column_blob(m_statement, column));
    return QByteArray(data, sqlite3_column_bytes(m_statement, column));
}

double SqliteStatement::real(int column) const
{
    return sqlite3_column_double(m_statement, column);
}

int SqliteStatement::integer(int column) const
{
    return sqlite3_column_int(m_statement, column);
}

} // namespace Storage
