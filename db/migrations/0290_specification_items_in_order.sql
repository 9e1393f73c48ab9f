-- A document's live lines in line order. Every listing answers them by item_id; over an index
-- of the document alone the planner read them in any order and sorted thousands of wide rows
-- (their computed columns included) on every call. This index serves whatever the old one did.
CREATE INDEX items_object_item ON specification.items (object, item_id) WHERE NOT deleted;
DROP INDEX specification.items_object;
