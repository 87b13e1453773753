// The shares of SHARES lines as one split header uses them.
//
// A header split along a dimension whose set holds the old element of a
// split uses the shares of the SHARES line that serves it (job/rules.h)
// when it also has the dimension each key of the shares names.  A key
// dimension may itself be split: it is then matched by its new elements
// (rows naming an old element serve each of its new ones).  The split's new
// elements in that dimension then weigh, cell by cell, what the row of the
// cell's key elements says, in place of the SPLIT line's weights.  For the
// split arithmetic this becomes one table per expanded dimension, a row of
// the weights of the acting splits' new elements for each combination of
// key positions (KeyedWeights, newdim/split.h; the dimension's other
// elements keep the SPLIT lines' weights), so that nothing is looked up
// cell by cell.
// Rows are matched with elements through a hash of each dimension's names,
// and headers whose key dimensions are the same share one table.
#ifndef SCINDOR_APP_HEADER_SHARES_H_
#define SCINDOR_APP_HEADER_SHARES_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "app/output.h"
#include "harfile/harfile.h"
#include "job/instructions.h"
#include "newdim/split.h"

namespace scindor {

// How the rows of shares fall on the positions of their key dimensions.
struct RowMatch {
  // For each combination of key positions (0-based, the first key's
  // varying fastest), the index in rows() of the row naming those
  // elements (ignoring case), or -1.  Filled only when every row fits.
  std::vector<int> row_at;
  // The first row (in the order of rows()) naming an element that its key
  // dimension lacks, and the key that names it; -1 when every row fits.
  int bad_row = -1;
  std::size_t bad_key = 0;
};

// Matches the rows of shares with key dimensions whose element names are
// dims (dims[i] the names of key set i's dimension in position order):
// each name of a dimension is hashed once, and each row is then placed by
// one look-up per key.  REQUIRES: dims.size() == shares.key_sets.size().
void MatchRows(const SplitShares& shares,
               std::span<const std::span<const std::string>> dims,
               RowMatch& out);

// The same by plain comparison of names, one by one: for each row each key
// against the dimension's names, and for each combination of positions
// every row.  The reference for MatchRows.
void MatchRowsReference(const SplitShares& shares,
                        std::span<const std::span<const std::string>> dims,
                        RowMatch& out);

// Keyed weight tables made for the headers of one output file, so that a
// header whose table would be the same as an earlier header's (the same
// split mapping, the same acting splits, key dimensions with the same
// element names) shares that table instead of making and holding its own,
// and with it the plans its splits make (KeyedWeights::plans): headers
// laid out alike normalise the table once.  Filled by SharesOfHeader.
class KeyedTables {
 public:
  // Number of tables made.
  std::size_t size() const { return entries_.size(); }

  // What a table is made from, beyond the shares of the job.
  struct Key {
    const TMapStoreRecxx* map = nullptr;    // the expanded slot's mapping
    std::vector<int> splits;                // the acting splits, in order
    std::vector<const SplitShares*> lines;  // the line serving each
    // For each acting split, where its key sets stand among the table's
    // key dimensions.
    std::vector<std::vector<std::size_t>> places;
    std::vector<SharedStrings> names;  // of each key dimension
    std::vector<std::int32_t> sizes;   // of each key dimension
  };

  // The table made for key, with its positions and plans, or null.
  const KeyedWeights* Find(const Key& key) const;
  // Keeps kw's table, positions and plans for key.
  void Add(Key key, const KeyedWeights& kw);

 private:
  struct Entry {
    Key key;
    KeyedWeights made;  // its table, positions and plans
  };
  std::vector<Entry> entries_;
};

// Fills keyed with the weights that the shares of job give header H, split
// along the slots of slot_maps (the header's sizes before the split), and
// notes in used the SHARES lines it uses and the splits it is split along
// (used is not cleared).  Tables already in tables are shared, new ones
// are added there.  Fails, with a message naming the header, when a key
// dimension does not fit the rows of the shares: an element without a row
// or with two, or a row naming an element that the dimension lacks.
[[nodiscard]] bool SharesOfHeader(const JobTables& job, const THeadRecz& H,
                                  const SlotMapRecs& slot_maps,
                                  KeyedTables& tables,
                                  std::vector<KeyedWeights>& keyed,
                                  SharesUsed& used, std::string& msg);

// The WARNING lines of a run about SHARES lines that did less than they
// say, given what its headers made of them: a line that no header used,
// and a header named after FOR that no input file holds or that is not
// split along a set holding the split's old element.
std::vector<std::string> UnusedSharesWarnings(const JobTables& job,
                                              const SharesUsed& used);

}  // namespace scindor

#endif  // SCINDOR_APP_HEADER_SHARES_H_
