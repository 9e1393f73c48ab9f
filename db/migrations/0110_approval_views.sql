-- The approval sheets read every approval of one document: the earlier ones with their rows
-- and the latest by id.
CREATE INDEX approvals_document ON approval.approvals (btrim(object), object_id, id);
