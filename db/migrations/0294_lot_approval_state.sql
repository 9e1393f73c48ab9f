-- A lot takes the decision of a task closed with approval, as the other documents do.
ALTER TABLE procedure_1.lots ADD COLUMN current_approval_state text NOT NULL DEFAULT '';
