-- One index for each query shape the program makes: the collection, the
-- filtered or ordered field's sort key, the id (ties and cursors). Partial,
-- so a document without the field costs nothing.
SET ROLE korvanta_owner;

CREATE INDEX documents_created_at ON korvanta.documents
    (parent, korvanta.vkey(body #> '{createdAt}'), id) WHERE body ? 'createdAt';
CREATE INDEX documents_receipt_no ON korvanta.documents
    (parent, korvanta.vkey(body #> '{receiptNo}'), id) WHERE body ? 'receiptNo';
CREATE INDEX documents_issued_at ON korvanta.documents
    (parent, korvanta.vkey(body #> '{issuedAt}'), id) WHERE body ? 'issuedAt';
CREATE INDEX documents_store_id ON korvanta.documents
    (parent, korvanta.vkey(body #> '{storeId}'), id) WHERE body ? 'storeId';
CREATE INDEX documents_product_id ON korvanta.documents
    (parent, korvanta.vkey(body #> '{productId}'), id) WHERE body ? 'productId';
CREATE INDEX documents_thumbnail_hash ON korvanta.documents
    (parent, korvanta.vkey(body #> '{thumbnailHash}'), id) WHERE body ? 'thumbnailHash';

RESET ROLE;
