-- The contracts the statutory reports count, summed by everything their lines filter on: each
-- contract once however often the copy repeats it, beside its procedure's and its lot's flags
-- (the lot's copies taken together; null when the lot has no row of the contract's
-- organisation). Worked out once per refresh, the reports read a few rows instead of joining
-- the whole copy on every call.
CREATE TABLE report.contract_counts (
  organization_id bigint  NOT NULL,
  organizer_id    bigint  NOT NULL,
  year            integer NOT NULL,
  month           integer,
  past_drafts     boolean NOT NULL,
  type            text,
  with_msp        boolean NOT NULL,
  secret          boolean,
  single          boolean,
  msp2            boolean,
  sub             boolean,
  contracts       bigint  NOT NULL,
  price           numeric,
  sub_quantity    numeric,
  sub_price       numeric
);
CREATE INDEX report_contract_counts_organizer ON report.contract_counts (organization_id, organizer_id, year);

-- Fills the counts anew from the copy's procedures, lots and contracts.
CREATE FUNCTION report.count_contracts() RETURNS void
LANGUAGE sql AS $$
  DELETE FROM report.contract_counts;
  INSERT INTO report.contract_counts (organization_id, organizer_id, year, month, past_drafts, type, with_msp,
                                      secret, single, msp2, sub, contracts, price, sub_quantity, sub_price)
  SELECT C.organization_id, C.organizer_id, C.year, C.month, C.past_drafts, C.type, C.with_msp, C.secret,
         L.single, L.msp2, L.sub, count(*), sum(C.price), sum(C.sub_quantity), sum(C.sub_price)
    FROM (SELECT DISTINCT ON (C.contract_id) C.contract_id, C.organization_id, P.organizer_id, C.year,
                 extract(month FROM C.sign_date)::integer AS month,
                 coalesce(C.state_alias, '') <> ''
                   AND C.state_alias NOT IN ('state_initial', 'state_contract_initial', 'state_contract_not_actual')
                   AS past_drafts,
                 C.types_of_contracts_1352 AS type, C.contract_concluded_with_msp AS with_msp,
                 P.is_government_secret OR P.no_oos AS secret, C.lot_id, C.price,
                 C.subcontractors_with_msp_quantity AS sub_quantity, C.subcontractors_with_msp_price AS sub_price
            FROM report.contracts C
            JOIN report.procedures P ON P.procedure_id = C.procedure_id AND P.organization_id = C.organization_id
           WHERE P.regulation_on_purchases = 'fz223' AND C.regulation_on_purchases = 'fz223'
           ORDER BY C.contract_id) C
    LEFT JOIN (SELECT lot_id, organization_id, bool_or(purchase_from_single_supplier) AS single,
                      bool_or(purchase_from_msp_2) AS msp2, bool_or(subcontractors_which_msp) AS sub
                 FROM report.lots GROUP BY lot_id, organization_id) L
      ON L.lot_id = C.lot_id AND L.organization_id = C.organization_id
   GROUP BY C.organization_id, C.organizer_id, C.year, C.month, C.past_drafts, C.type, C.with_msp, C.secret,
            L.single, L.msp2, L.sub;
$$;
