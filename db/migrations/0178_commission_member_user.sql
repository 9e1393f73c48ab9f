-- A user sits on one commission once: adding him again is refused by this index, whose name the
-- member forms recognise.
CREATE UNIQUE INDEX idx_com_member_user ON commissions.commission_members (commission_id, user_id);
