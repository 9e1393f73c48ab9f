-- Almost every contract is a root (pid 0), so an index over all of pid told the planner that any
-- pid matched every row, and a prepared tree query read the whole table. Only the agreements are
-- indexed; the tree queries say "pid <> 0" so that this index serves them.
DROP INDEX contracts.contracts_pid;
CREATE INDEX contracts_children ON contracts.contracts (pid) WHERE pid <> 0;
